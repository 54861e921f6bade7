// The program that builds the fuzz targets' shared precompiled header
// (fuzz/FuzzPch.h); an executable, so that the header is compiled with the
// same code-model flags as the targets that reuse it.
int main() { return 0; }
