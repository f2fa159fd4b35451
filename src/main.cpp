/*
 * Hands the command line to run() and returns its result.
 */
#include "run.h"

int main(int argc, char** argv) { return quorvane_lib::run(argc, argv); }
