// Carries traqueta.exe's manifest and version record and does nothing else: the Windows build
// without Qt links it so that the record's test (pe-resources.py) has a file to read.
int main() { return 0; }
