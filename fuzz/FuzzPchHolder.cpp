// The target that builds the fuzz targets' shared precompiled header
// (fuzz/FuzzPch.h), of the same kind as the targets that reuse it (a program
// in the fuzzing tree, an object library elsewhere), so that the header is
// compiled with their code-model flags.
int main() { return 0; }
