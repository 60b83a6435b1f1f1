/*
 * Defines a registration function that leaves the dispatcher it receives untouched.
 */
#include "msgdb/msgdb.h"

#include "lib/dispatcher.h"

namespace velmora::msgdb {

void register_msgdb_commands(lib::Dispatcher&) {}

}  // namespace velmora::msgdb
