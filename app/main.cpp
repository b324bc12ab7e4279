// kova: reservoir simulation and optimization.
int kovaMain(int argc, char** argv);

int main(int argc, char** argv) { return kovaMain(argc, argv); }
