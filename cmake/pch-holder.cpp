// Holds the shared precompiled headers of cmake/Varen.cmake (varen_reuse_pch): the
// program itself does nothing and is never run.
int main() { return 0; }
