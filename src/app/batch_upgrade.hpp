#pragma once
// The batch upgrade behind the firmware picker: upload the chosen file to
// every ticked miner, strictly one after another, with running and final
// success and failure counts in the tips dialog.

#include <chrono>
#include <string>
#include <vector>

#include "app/upgrade_view.hpp"

namespace app {

struct BatchOptions {
  // Pause between the last miner and the final counts.
  std::chrono::milliseconds finalPause{1000};
};

// `firmwareName` is a file of the working folder; `checked` keeps each
// miner's configuration, `ip_suffix` then also switches on its worker-name IP
// suffix. Only a file the firmware list could offer is ever sent; any other
// name is answered like a file that cannot be opened. Once the window is gone
// the miner in progress finishes and no further miner is started.
//
// The file is read once for the whole batch (miner/image_cache.hpp): each
// model's image is taken from it once and sent to every miner of that model,
// and the file replaced or rewritten during the batch never reaches a miner.
// The miners get what was read before the change, those whose image was
// still to be read fail, and a line in the log says that the file changed.
//
// Besides the counts, each miner's row shows where it stands (waiting,
// uploading, then upgraded or failed with the reason), and a batch with
// failures ends by listing them with the run's log, so that the operator can
// tick exactly those again.
void upgrade_firmware(UpgradeView& ui, const std::vector<std::string>& ips,
                      const std::string& firmwareName, bool checked, bool ip_suffix,
                      const BatchOptions& options = {});

}  // namespace app
