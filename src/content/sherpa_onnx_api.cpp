#include "content/sherpa_onnx_api.h"

#include "support/error.h"

#include <dlfcn.h>
#include <mutex>
#include <optional>

#ifndef VANTORY_SHERPA_ONNX_LIBRARY
#error "VANTORY_SHERPA_ONNX_LIBRARY must name the installed libsherpa-onnx-c-api.so"
#endif

namespace vantory::sherpa_onnx {

namespace {

std::mutex g_mutex; // guards g_handle and g_api
void* g_handle = nullptr;
std::optional<Api> g_api;

// The library's handle, opening it when needed; the caller holds `g_mutex`. It stays loaded for
// the life of the process: ONNX Runtime keeps threads and globals that must not outlive it.
void* library_handle() {
  if (g_handle)
    return g_handle;
  // Clears an earlier message, so the one read below belongs to this call.
  ::dlerror();
  void* handle = ::dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    throw Error(std::string(kLibraryLoadFailedMessage),
                std::make_exception_ptr(Error(reason ? reason : "dlopen failed")));
  }
  g_handle = handle;
  return g_handle;
}

template <typename Function> void resolve(void* handle, Function*& slot, const char* name) {
  void* symbol = ::dlsym(handle, name);
  if (!symbol)
    throw Error(std::string(kLibraryLoadFailedMessage),
                std::make_exception_ptr(Error(std::string("missing entry point ") + name)));
  slot = reinterpret_cast<Function*>(symbol);
}

Api resolve_all(void* handle) {
  Api api{};
  resolve(handle, api.GetVersionStr, "SherpaOnnxGetVersionStr");
  resolve(handle, api.ReadWave, "SherpaOnnxReadWave");
  resolve(handle, api.FreeWave, "SherpaOnnxFreeWave");
  resolve(handle, api.CreateVoiceActivityDetector, "SherpaOnnxCreateVoiceActivityDetector");
  resolve(handle, api.DestroyVoiceActivityDetector, "SherpaOnnxDestroyVoiceActivityDetector");
  resolve(handle, api.VoiceActivityDetectorAcceptWaveform,
          "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
  resolve(handle, api.VoiceActivityDetectorEmpty, "SherpaOnnxVoiceActivityDetectorEmpty");
  resolve(handle, api.VoiceActivityDetectorFront, "SherpaOnnxVoiceActivityDetectorFront");
  resolve(handle, api.VoiceActivityDetectorPop, "SherpaOnnxVoiceActivityDetectorPop");
  resolve(handle, api.VoiceActivityDetectorFlush, "SherpaOnnxVoiceActivityDetectorFlush");
  resolve(handle, api.DestroySpeechSegment, "SherpaOnnxDestroySpeechSegment");
  resolve(handle, api.CreateOfflineRecognizer, "SherpaOnnxCreateOfflineRecognizer");
  resolve(handle, api.DestroyOfflineRecognizer, "SherpaOnnxDestroyOfflineRecognizer");
  resolve(handle, api.CreateOfflineStream, "SherpaOnnxCreateOfflineStream");
  resolve(handle, api.DestroyOfflineStream, "SherpaOnnxDestroyOfflineStream");
  resolve(handle, api.AcceptWaveformOffline, "SherpaOnnxAcceptWaveformOffline");
  resolve(handle, api.DecodeOfflineStream, "SherpaOnnxDecodeOfflineStream");
  resolve(handle, api.GetOfflineStreamResultAsJson, "SherpaOnnxGetOfflineStreamResultAsJson");
  resolve(handle, api.DestroyOfflineStreamResultJson, "SherpaOnnxDestroyOfflineStreamResultJson");
  return api;
}

std::string version_of(void* handle) {
  const char* (*get_version)() = nullptr;
  resolve(handle, get_version, "SherpaOnnxGetVersionStr");
  const char* version = get_version();
  return version ? version : "";
}

} // namespace

std::filesystem::path library_path() {
  return VANTORY_SHERPA_ONNX_LIBRARY;
}

const Api& api() {
  std::lock_guard lock(g_mutex);
  if (g_api)
    return *g_api;
  void* handle = library_handle();
  std::string version = version_of(handle);
  // The records above are laid out for one version only; any other could misread them.
  if (version != kSherpaOnnxVersion)
    throw Error(std::string(kLibraryLoadFailedMessage),
                std::make_exception_ptr(Error("sherpa-onnx " + version + " is not the " +
                                              std::string(kSherpaOnnxVersion) +
                                              " whose records are declared")));
  g_api = resolve_all(handle);
  return *g_api;
}

std::string loaded_library_version() {
  std::lock_guard lock(g_mutex);
  return version_of(library_handle());
}

} // namespace vantory::sherpa_onnx

#if defined(__SANITIZE_ADDRESS__)
// ONNX Runtime keeps a few small blocks of its start-up for the life of the process, and
// fontconfig keeps the patterns of the fonts that pango resolves for caption and title text in
// caches it never frees; they are not ours to free, and the leak checker of sanitized builds must
// not report them. (One definition per program: every program that draws captions also links
// the speech recognition, so this file is always part of it.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libonnxruntime.so\nleak:libsherpa-onnx-c-api.so\nleak:libfontconfig.so\n";
}
#endif
