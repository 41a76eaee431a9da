#pragma once

// An archive's entries as libzip reads them back, for the tests that look
// into the support bundle.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <zip.h>

#include <optional>

namespace zipentries {

struct Entries {
    QStringList names;          // in the archive's order
    QList<QByteArray> contents;
    QByteArray entry(const QString &name) const { return contents.value(names.indexOf(name)); }
};

// Every entry unpacked; nothing when libzip refuses the file or an entry.
inline std::optional<Entries> unpack(const QString &path)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive)
        return std::nullopt;
    Entries entries;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0)
            break;
        QByteArray bytes(qsizetype(stat.size), '\0');
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        const zip_int64_t got = file ? zip_fread(file, bytes.data(), stat.size) : -1;
        if (file)
            zip_fclose(file);
        if (got != zip_int64_t(stat.size))
            break;
        entries.names << QString::fromUtf8(stat.name);
        entries.contents << bytes;
    }
    zip_close(archive);
    if (entries.names.size() != count)
        return std::nullopt;
    return entries;
}

} // namespace zipentries
