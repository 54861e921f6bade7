// The program that builds the test programs' shared precompiled header
// (testing/TestPch.h); an executable, so that the header is compiled with
// the same code-model flags as the test programs that reuse it.
int main() { return 0; }
