/*
 * Hands the command line to the launcher and returns its exit code.
 */
#include "app/launch.h"

int main(int argc, char** argv) { return tavrik::launch(argc, argv); }
