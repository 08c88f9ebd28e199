#include "cli/verify_app.h"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/file_system.h"
#include "support/build_profile.h"
#include "support/exceptions.h"
#include "support/file_stream.h"
#include "support/text_stream.h"

namespace hv {

namespace {

constexpr char kVersion[] = "0.24";

bool IsFifo(const std::string& name) {
  platform::FileStatus status;
  return !name.empty() && platform::CurrentFileSystem().Stat(name, &status) == 0 &&
         status.kind == platform::FileKind::kFifo;
}

}  // namespace

VerifyApp::VerifyApp() : VerifyApp(std::make_unique<Verify>()) {}

VerifyApp::VerifyApp(std::unique_ptr<Verify> engine)
    : verify_(std::move(engine)), tick_source_(&VerifyApp::SteadyTicks) {
  if (!verify_) throw Exception("The engine object could not be created.");
  verify_->SetOnStateChange([this](Verify&, VerifyState state, const StateChangeObject* info) {
    HandleStateChange(state, info);
  });
  verify_->SetOnProgress(
      [this](Verify&, int64_t position, int64_t max) { HandleProgress(position, max); });
}

VerifyApp::~VerifyApp() {
  // No control event may reach a half-destroyed object.
  Unregister();
  verify_.reset();
}

uint32_t VerifyApp::SteadyTicks() {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count();
  // The wrap-around is harmless: intervals are taken modulo 2^32.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

std::string VerifyApp::GetName() { return std::string(build_profile::kDisplayName); }

std::string VerifyApp::GetVersion() { return kVersion; }

void VerifyApp::Clear() {
  ConsoleApp::Clear();
  verify_->Clear();
  if (StdOutRedirected()) verify_->SetShowProgress(false);
  error_log_file_name_.clear();
}

int VerifyApp::DoExecute() {
  Clear();
  const int parse_result = ReadCommandLine();
  if (parse_result != 0) return parse_result;

  // A status line left open by a stopped or failed command is closed, so
  // that what follows starts on a line of its own.
  const auto close_open_line = [this] {
    try {
      EndProgressLine();
    } catch (const std::exception&) {
      // The output that failed is the one that would have said so.
    }
  };
  int result = 0;
  try {
    control_event_.store(kNoControlEvent);
    displaying_progress_ = false;
    result = RunCommand();
  } catch (const EAbort&) {
    result = kResultAborted;
  } catch (...) {
    close_open_line();
    throw;
  }
  close_open_line();
  return result;
}

int VerifyApp::ReadCommandLine() {
  int result = kAbortExitCode;
  try {
    result = ParseCommandLine();
  } catch (...) {
    // Refused all the same, only not by a usage error: the help screen
    // could not be written.
    EndNamedFifos();
    throw;
  }
  if (result != 0) {
    EndNamedFifos();
  } else {
    OpenOutputs();
  }
  return result;
}

void VerifyApp::OpenOutputs() {
  KeepLogOpen(error_log_file_name_);
  const std::string& output = verify_->OutputFileName();
  // Build opens a FIFO only for its reader's sake; nobody waits for the end
  // of a device, and opening some devices does things of its own.
  const bool in_place =
      verify_->GetVerifyCommand() == vcBuild ? IsFifo(output) : FileStream::WrittenInPlace(output);
  if (in_place) verify_->KeepOutput(std::make_unique<TextStream>(FileStream::CreateOutput(output)));
  // Checked once they are open, so that a FIFO's reader sees the end of a
  // run refused here too; opening a pipe that this process reads never waits.
  RefuseOwnStandardInput();
}

void VerifyApp::RefuseOwnStandardInput() {
  platform::FileSystem& fs = platform::CurrentFileSystem();
  platform::Console& console = platform::CurrentConsole();
  const std::string no_list;
  const std::string& list = verify_->GetVerifyCommand() == vcBuild ? verify_->HashesFileName() : no_list;
  const std::string& log = error_log_file_name_;
  for (const std::string* name : {&list, &verify_->OutputFileName(), &log}) {
    platform::FileStatus status;
    if (name->empty() || fs.Stat(*name, &status) != 0) continue;
    if (console.IsStandardInputPipe(status) && !console.IsStandardOutput(status)) {
      throw EFCreateError("Cannot create file \"" + fs.FullPath(*name) +
                          "\". It is the program's own standard input.");
    }
  }
}

void VerifyApp::EndNamedFifos() {
  platform::FileSystem& fs = platform::CurrentFileSystem();
  const std::string& hashes = verify_->HashesFileName();
  const std::string& match = verify_->MatchListFileName();
  const std::string& log = error_log_file_name_;
  const auto named_as_list = [&fs, &hashes, &match](const std::string& name) {
    return (!hashes.empty() && fs.SameFile(name, hashes)) || (!match.empty() && fs.SameFile(name, match));
  };
  for (const std::string* name : {&verify_->OutputFileName(), &log}) {
    if (!IsFifo(*name) || named_as_list(*name)) continue;
    try {
      FileStream::CreateOutput(*name)->Close();
    } catch (const std::exception&) {
      // Nothing can be done for a reader that cannot be reached.
    }
  }
}

int VerifyApp::RunCommand() {
  switch (verify_->GetVerifyCommand()) {
    case vcBuild: return verify_->Build();
    case vcUpdate: return verify_->Update();
    case vcMatch: return verify_->Match();
    case vcDupes: return verify_->Dupes(false);
    case vcDupes1: return verify_->Dupes(true);
    case vcDefault:
    case vcVerify: break;
  }
  return verify_->Redure();
}

}  // namespace hv
