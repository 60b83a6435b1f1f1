/*
 * Hands the command line to app::run and returns its status.
 */
#include "app/run.h"

int main(int argc, char** argv) {
  return velmora::app::run(argc, argv);
}
