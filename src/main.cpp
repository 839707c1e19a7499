#include "app/run.h"

int main(int argc, char** argv) { tavrik::run(argc, argv); }
