/*
 * Passes the process arguments and Vantrell::Handle on to Program::Main, whose result becomes the
 * exit status.
 */
#include "launcher/program.h"
#include "run/handle.h"

int main(int argc, char** argv) { return Program::Main(argc, argv, Vantrell::Handle); }
