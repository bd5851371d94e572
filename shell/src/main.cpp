/*
 * Passes the command line to run, which never returns here.
 */
#include "desktop.hpp"

int main(int argc, char** argv) {
  pavilune::run(argc, argv);
}
