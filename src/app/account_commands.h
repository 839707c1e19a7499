#pragma once
// The nine commands of the account, remote configuration and updates. Every one runs on the
// async runtime: each may touch the credential store, the disk or the network, which the main
// thread never waits for.
#include <string>
#include <vector>

#include "app/command_table.h"

namespace tavrik {

std::vector<CommandSpec> account_commands();

// The start-up update check: runs once, 10 s from now, on the runtime; reports "available" only.
void schedule_update_check(const App& app);

}  // namespace tavrik
