// A small shared object for the module tests.
extern "C" int TestAdd(int a, int b) { return a + b; }
extern "C" int TestSecret() { return 42; }
