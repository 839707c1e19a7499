#pragma once
// The voice-activity model run by ONNX Runtime on the CPU (one intra-op thread, all graph
// optimisations). Error texts are the ones the detector reports.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "audio/silero_vad.h"
#include "base/result.h"

namespace tavrik {

Result<std::unique_ptr<VadModel>, std::string> create_onnx_vad_model_from_memory(
    std::span<const std::uint8_t> model_bytes);
Result<std::unique_ptr<VadModel>, std::string> create_onnx_vad_model_from_file(
    const std::filesystem::path& model_path);

}  // namespace tavrik
