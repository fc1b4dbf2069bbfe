/*
 * Hands the command line to start_up, whose result becomes the exit status.
 */
#include "app/startup.h"

int main(int argc, char **argv) { return shimmerpool::start_up(argc, argv); }
