#include "platform/linux/run_linux.h"

int main(int argc, char** argv) { tavrik::run(argc, argv); }
