#pragma once
// Firmware upload: sends one firmware file, or the one image of a container
// that fits the miner, to the miner's upgrade endpoint and judges the answer.
//
// Every upload first asks the miner for its model (miner_type.cgi, 5 s). A
// container yielding the image for that model sends only that image; any
// other failure of the container reader makes the file count as a plain
// image, which must then pass one of two tests of its first bytes
// (checkAuth, checkQZVFirmware) before it is sent whole. The one exception:
// a file whose header carries the container's mark but whose checksum
// fails is a damaged container, refused with the reader's "checksum error".
//
// The image is held in memory once: the HTTP layer sends the form's head,
// the image and the form's tail as pieces straight from their buffers, each
// exchange limited to 180 s. The upload answers the challenge the model
// query met (its nonce, counted on), so the image normally crosses the wire
// once: a server that judges an unauthorized upload by its header closes
// the connection while the body is still on its way. The steps of an upload are
// also offered one by one, so that a caller upgrading many miners at once
// can read each distinct image once and send it to every miner it fits.
//
// Form (CRLF line ends), boundary = 60 lowercase hex digits, new per upload:
//   --BOUNDARY
//   Content-Disposition: form-data; name="firmware"; filename="NAME"
//   Content-Type: application/octet-stream
//
//   IMAGE BYTES
//   --BOUNDARY--
// NAME is the path's last element after its last "/", with backslash and
// double quote escaped by a backslash.
//
// A file whose name contains ".qzv" succeeds only on stats "success" and code
// "U000"; any other file succeeds on any JSON answer. Only the name counts, not
// the folders of the path.
//
// Thread-safe in the sense that calls share nothing. The window's batch and
// norvyn-cli take the steps one by one in one course (upgrade_course.hpp),
// their images from one image cache (image_cache.hpp).

#include <chrono>
#include <cstdio>
#include <string>

#include <string_view>

#include "error.hpp"
#include "miner/digest.hpp"
#include "miner/records.hpp"

namespace miner {

inline constexpr std::chrono::seconds upgradeTimeout{180};
inline constexpr std::chrono::seconds modelQueryTimeout{5};

// What the miner does with its configuration when it takes the firmware:
// keeps it (upgrade.cgi) or clears it (upgrade_clear.cgi).
enum class Configuration { keep, clear };

// Upload keeping the miner's configuration.
Status Upgrade(const std::string& ip, const std::string& firmwarePath);
// Upload clearing the miner's configuration.
Status UpgradeClear(const std::string& ip, const std::string& firmwarePath);
// queryModel, then containerImage or else plainImage, then sendImage.
Status upgrade(Configuration configuration, const std::string& ip, const std::string& firmwarePath);

// The model query (miner_type.cgi, 5 s per exchange), decoded. With a
// `session`, the miner's challenge is kept for the upload that follows.
Result<mtype> queryModel(const std::string& ip, DigestSession* session = nullptr);

// The image of the container at `firmwarePath` that fits `model`, or the
// container reader's error (which only means: send the file whole).
Result<std::string> containerImage(const std::string& firmwarePath, const mtype& model);

// The whole file, when it passes checkAuth or checkQZVFirmware; else the
// open or read error, or "firmware type err".
Result<std::string> plainImage(const std::string& firmwarePath);

// Uploads `image` in the form under the file name of `firmwarePath` and
// judges the answer by that name. `image` is only read, so any number of
// calls may send the same image at once. With the `session` of this miner's
// model query, the upload is authorized when first sent.
Status sendImage(Configuration configuration, const std::string& ip,
                 const std::string& firmwarePath, std::string_view image,
                 DigestSession* session = nullptr);

// True when the file starts with the 11 bytes "{type:pool}" (a pool
// authorization file); then the file is positioned at its start again.
bool checkAuth(std::FILE* f);

// True when the file's first 2048 bytes pass the single-image test: byte 0 is
// 0xAB, or byte 0 is 0x26 and byte 1304 equals the number of 1 bits of the
// big-endian 16-bit value at offsets 11-12. Then the file is positioned at
// its start again. Shorter files are refused.
bool checkQZVFirmware(std::FILE* f);

// The multipart form's parts before and after the image, for `fileName`
// (already the last path element) and `boundary`.
std::string formHead(const std::string& boundary, const std::string& fileName);
std::string formTail(const std::string& boundary);

}  // namespace miner
