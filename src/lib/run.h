#pragma once

namespace velmora::lib {

// Assembles and runs the application; returns the process's exit status.
int run(int argc, char** argv);

}  // namespace velmora::lib
