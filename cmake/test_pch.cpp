// The program the tests' precompiled headers are made with
// (googletest.cmake): an executable, so that it is compiled as the test
// programs are (position-independent executable code).
int main() { return 0; }
