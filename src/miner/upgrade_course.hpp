#pragma once
// One miner's upload course in a batch, the same for the window's batch and
// norvyn-cli's parallel upgrade: the model query (whose challenge the upload
// answers), the batch's image for that model, the upload, then, with the
// configuration kept and the suffix asked for, the worker-name IP suffix
// whatever the upload's outcome.
//
// A caller that does more around the upload (a journal, a stop between
// uploads, rows on the page) takes part through UploadSteps; each step is
// called on the course's thread, in the order of the course, and the suffix
// is asked for only after uploadEnded has returned.

#include <exception>
#include <optional>
#include <string>

#include "error.hpp"
#include "miner/image_cache.hpp"
#include "miner/records.hpp"
#include "miner/upgrade.hpp"

namespace miner {

// What every miner of one batch is sent, and how.
struct BatchUpload {
  std::string firmwarePath;      // the form's file name is its last element
  ImageCache* images = nullptr;  // null: the file gave no images, for `unreadable`
  Error unreadable = {};
  Configuration configuration = Configuration::keep;
  bool ipSuffix = false;  // asked for only with the configuration kept
};

class UploadSteps {
 public:
  virtual ~UploadSteps() = default;

  // The model query answered: the model, or why not. False ends the course
  // here: nothing is sent, no suffix asked for.
  virtual bool modelAnswered(const Result<mtype>& /*model*/) { return true; }
  // The miner's image is at hand, its upload next. False ends the course
  // here: nothing is sent, no suffix asked for.
  virtual bool uploadBegins(const FirmwareImage& /*image*/) { return true; }
  // The upload's outcome (the model query's, the image's or the upload's
  // error, or none); `image` is what went out, null when the course had
  // nothing to send.
  virtual void uploadEnded(const Status& /*sent*/, const FirmwareImage* /*image*/) {}
  // Called inside the handler of an exception thrown by the model query,
  // the image's read or the upload: what it makes of the upload's outcome.
  // By default it goes on to the course's caller and the course ends there.
  virtual Status thrown(const std::string& /*ip*/, const std::exception& /*e*/) { throw; }
};

struct CourseEnd {
  Status sent;                                // as uploadEnded was told
  std::optional<Result<std::string>> suffix;  // the suffix query's answer, when asked for
};

// Runs the course of the miner at `ip`; nothing when a step ended it before
// its upload.
std::optional<CourseEnd> uploadCourse(const std::string& ip, const BatchUpload& batch,
                                      UploadSteps& steps);

}  // namespace miner
