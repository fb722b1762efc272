/*
 * Works out a dry run of an upgrade and renders it as text. planUpgrade spreads the addresses over
 * a worker pool, where planOne queries one miner and picks its bytes through the ImageCache the
 * workers share. planTable and planJson then only format the finished rows, with `gets` deciding
 * whether size and hash are shown.
 */
#include "cli/plan.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "cli/output.hpp"
#include "cli/worker_pool.hpp"
#include "miner/image_cache.hpp"
#include "miner/upgrade.hpp"

namespace cli {
namespace {

PlannedMiner planOne(const std::string& ip, miner::ImageCache& images) {
  // The defaults (`Gets::nothing`, `fits` false) already describe a skipped miner, so the early
  // returns below need only set a reason.
  PlannedMiner planned{ip};
  auto model = miner::queryModel(ip);
  if (!model) {
    planned.reason = "no answer to the model query: " + model.error().message;
    return planned;
  }
  planned.model = model->MinerType;
  planned.board = model->Subtype;
  auto image = images.imageFor(*model);
  const std::optional<Error> containerError = images.containerError(*model);
  // A container read whole that holds no image for the model asked.
  const bool noMatch = containerError && containerError->isNotFound();
  const std::string whyNoImage = containerError ? containerError->message : "";
  if (!image) {
    const std::string& error = image.error().message;
    // The order matters: a not-found error means nothing is sent, while under `noMatch` any other
    // error concerns the whole file tried instead.
    planned.reason =
        image.error().isNotFound()
            ? error + ": nothing would be sent (--whole-file sends the whole container)"
        : noMatch               ? "no matching image in the container; whole file: " + error
        : !images.isContainer() ? "the file fails the type check: " + error
                                : error;
    return planned;
  }
  planned.gets = image->wholeFile ? Gets::wholeFile : Gets::image;
  // False only for a whole container without the model's image: Other S7 against images for S1 and
  // S2 gives `wholeFile` and `noMatch` both true. A plain file leaves `noMatch` false, so it fits.
  planned.fits = !image->wholeFile || !noMatch;
  planned.size = image->bytes->size();
  planned.sha256 = images.sha256Of(*image);
  planned.reason = !image->wholeFile ? "image for " + model->MinerType + " / " + model->Subtype
                   : noMatch         ? "no matching image in the container: the whole container "
                                       "would be sent"
                                     : "not a container (" + whyNoImage + ")";
  return planned;
}

}  // namespace

std::vector<PlannedMiner> planUpgrade(const std::vector<std::string>& ips,
                                      miner::ImageCache& images, std::size_t parallel) {
  // Sized before the workers start: each writes only its own slot, so the vector needs no lock and
  // keeps the order of `ips` whichever miner answers first.
  std::vector<PlannedMiner> plan(ips.size());
  WorkerPool(parallel).run(ips.size(),
                           [&](std::size_t i) { plan[i] = planOne(ips[i], images); });
  return plan;
}

std::string_view getsWord(Gets gets) {
  switch (gets) {
    case Gets::image:
      return "image";
    case Gets::wholeFile:
      return "whole-file";
    case Gets::nothing:
      return "skipped";
  }
  // Reached only by a value outside the enumerators.
  return "skipped";
}

std::string planTable(const std::vector<PlannedMiner>& plan) {
  std::vector<std::vector<std::string>> lines;
  lines.push_back({"IP", "MODEL", "BOARD", "GETS", "SIZE", "SHA256", "REASON"});
  for (const PlannedMiner& p : plan) {
    const bool sent = p.gets != Gets::nothing;
    // Model and board are the miner's own words, and a line end in them would split the row.
    lines.push_back({p.ip, p.model.empty() ? "-" : printable(p.model),
                     p.board.empty() ? "-" : printable(p.board), std::string(getsWord(p.gets)),
                     sent ? std::to_string(p.size) : "-", sent ? p.sha256 : "-",
                     printable(p.reason)});
  }
  return alignedColumns(lines);
}

std::string planJson(const std::vector<PlannedMiner>& plan) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const PlannedMiner& p : plan) {
    const bool sent = p.gets != Gets::nothing;
    all.push_back({{"ip", p.ip},
                   {"model", p.model},
                   {"board", p.board},
                   {"gets", getsWord(p.gets)},
                   {"fits", p.fits},
                   {"size", sent ? nlohmann::ordered_json(p.size) : nullptr},
                   {"sha256", sent ? nlohmann::ordered_json(p.sha256) : nullptr},
                   {"reason", p.reason}});
  }
  // Compact output; invalid UTF-8 in a miner's reply becomes U+FFFD, where the default handler
  // would throw and lose the whole plan.
  return all.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace cli
