// The program each layer's link check builds around the layer's objects;
// it is never run.
int main() { return 0; }
