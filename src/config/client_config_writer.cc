#include "config/client_config_writer.h"

#include "base/unique_fd.h"
#include "config/client_config_file.h"
#include "system/file_replacement.h"

namespace Vantrell {

namespace {

constexpr std::string_view kTemporaryPrefix = ".RustDesk2.toml.vantrell-";

}  // namespace

void WriteClientConfigFile(const ClientConfigTarget& target, std::string_view text) {
  const std::string what = "Could not write " + ClientConfigPath(target.homePath);
  const UniqueFd folder = OpenOrMakeFolders(target.home, target.homePath, kClientConfigFolders, target.owner, what);
  const uid_t staleOwners[] = {target.owner.uid, 0};
  ReplaceFile(folder.Get(), ClientConfigFolder(target.homePath), std::string(kClientConfigFileName), text,
              FileReplacement{
                  .owner = target.owner,
                  .newFileMode = target.newFileMode,
                  .temporaryPrefix = kTemporaryPrefix,
                  .staleOwners = staleOwners,
                  .aroundRename = target.aroundRename,
              },
              what);
}

}  // namespace Vantrell
