// Builds the Qt headers that the test programs reuse precompiled; never run.
int main()
{
    return 0;
}
