#include "miner/upgrade_course.hpp"

#include "miner/queries.hpp"

namespace miner {
namespace {

// The upload up to its answer; nothing when a step ended the course. `sent`
// is set once the image has gone out.
std::optional<Status> upload(const std::string& ip, const BatchUpload& batch, UploadSteps& steps,
                             DigestSession& session, std::optional<FirmwareImage>& sent) {
  auto model = queryModel(ip, &session);
  if (!steps.modelAnswered(model)) return std::nullopt;
  if (!model) return Status(std::unexpected(model.error()));
  auto image = batch.images ? batch.images->imageFor(*model)
                            : Result<FirmwareImage>(std::unexpected(batch.unreadable));
  if (!image) return Status(std::unexpected(image.error()));
  if (!steps.uploadBegins(*image)) return std::nullopt;
  Status answer = sendImage(batch.configuration, ip, batch.firmwarePath, *image->bytes, &session);
  sent = std::move(*image);
  return answer;
}

}  // namespace

std::optional<CourseEnd> uploadCourse(const std::string& ip, const BatchUpload& batch,
                                      UploadSteps& steps) {
  DigestSession session;  // the model query's challenge answers the upload
  std::optional<FirmwareImage> image;
  std::optional<Status> sent;
  try {
    sent = upload(ip, batch, steps, session, image);
    if (!sent) return std::nullopt;
  } catch (const std::exception& e) {
    sent = steps.thrown(ip, e);
  }
  steps.uploadEnded(*sent, image ? &*image : nullptr);
  CourseEnd end{*sent, std::nullopt};
  if (batch.ipSuffix && batch.configuration == Configuration::keep)
    end.suffix = SetUserIPSuffix(ip);
  return end;
}

}  // namespace miner
