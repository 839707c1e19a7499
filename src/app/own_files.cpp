/*
 * Lists bare file names without a folder, taking three from the constants of the code that owns
 * them.
 */
#include "app/own_files.h"

#include "account/remote_config.h"
#include "account/token_store.h"
#include "app/key_permission.h"

namespace tavrik {

std::vector<std::string> own_file_names() {
  return {"config.json", "history.json", std::string(kRemoteConfigCacheFile),
          std::string(kKeyPermissionFile), std::string(kTokenFileName)};
}

}  // namespace tavrik
