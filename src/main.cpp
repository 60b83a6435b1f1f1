#include "lib/run.h"

int main(int argc, char** argv) {
  return velmora::lib::run(argc, argv);
}
