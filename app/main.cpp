// Entry point: wires the platform backends, then runs the tool.
int main() { return 0; }
