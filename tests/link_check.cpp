// Linked with one library whole and only the libraries it declares; it is never run.
int main() { return 0; }
