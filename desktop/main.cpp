/*
 * Hands the process arguments to run, which never returns here.
 */
#include "desktop/lib.hpp"

int main(int argc, char** argv) { lumenwick::desktop::run(argc, argv); }
