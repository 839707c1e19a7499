#include "audio/onnx_vad_model.h"

#include <onnxruntime_c_api.h>

#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace tavrik {

namespace {

// Null when the loaded runtime is older than the headers we were built with.
const OrtApi* api() {
  static const OrtApi* const instance = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return instance;
}

const OrtApi& ort() { return *api(); }

struct StatusDeleter {
  void operator()(OrtStatus* s) const { ort().ReleaseStatus(s); }
};
struct EnvDeleter {
  void operator()(OrtEnv* p) const { ort().ReleaseEnv(p); }
};
struct OptionsDeleter {
  void operator()(OrtSessionOptions* p) const { ort().ReleaseSessionOptions(p); }
};
struct SessionDeleter {
  void operator()(OrtSession* p) const { ort().ReleaseSession(p); }
};
struct MemoryInfoDeleter {
  void operator()(OrtMemoryInfo* p) const { ort().ReleaseMemoryInfo(p); }
};
struct ValueDeleter {
  void operator()(OrtValue* p) const { ort().ReleaseValue(p); }
};
struct ShapeInfoDeleter {
  void operator()(OrtTensorTypeAndShapeInfo* p) const { ort().ReleaseTensorTypeAndShapeInfo(p); }
};

using Status = std::unique_ptr<OrtStatus, StatusDeleter>;
using Options = std::unique_ptr<OrtSessionOptions, OptionsDeleter>;
using Session = std::unique_ptr<OrtSession, SessionDeleter>;
using MemoryInfo = std::unique_ptr<OrtMemoryInfo, MemoryInfoDeleter>;
using Value = std::unique_ptr<OrtValue, ValueDeleter>;
using ShapeInfo = std::unique_ptr<OrtTensorTypeAndShapeInfo, ShapeInfoDeleter>;

// Gives the runtime's message of a failed call, or nothing on success.
std::expected<void, std::string> check(OrtStatus* raw) {
  Status status(raw);
  if (!status) return {};
  return std::unexpected(std::string(ort().GetErrorMessage(status.get())));
}

// One environment for the whole process, never released: detached encoder threads of dropped
// recordings may still use their sessions while the process exits.
std::expected<OrtEnv*, std::string> environment() {
  static std::once_flag once;
  static OrtEnv* env = nullptr;
  static std::string error;
  std::call_once(once, [] {
    auto r = check(ort().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "tavrik", &env));
    if (!r) error = r.error();
  });
  if (env == nullptr) return std::unexpected(error);
  return env;
}

std::expected<Options, std::string> session_options() {
  OrtSessionOptions* raw = nullptr;
  if (auto r = check(ort().CreateSessionOptions(&raw)); !r) {
    return std::unexpected("Failed to create session builder: " + r.error());
  }
  Options options(raw);
  if (auto r = check(ort().SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL)); !r) {
    return std::unexpected("Failed to set optimization level: " + r.error());
  }
  if (auto r = check(ort().SetIntraOpNumThreads(options.get(), 1)); !r) {
    return std::unexpected("Failed to set thread count: " + r.error());
  }
  return options;
}

std::expected<std::vector<float>, std::string> float_values(OrtValue* value) {
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  if (auto r = check(ort().GetTensorTypeAndShape(value, &raw_info)); !r) {
    return std::unexpected(r.error());
  }
  ShapeInfo info(raw_info);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  if (auto r = check(ort().GetTensorElementType(info.get(), &type)); !r) {
    return std::unexpected(r.error());
  }
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return std::unexpected(std::string("tensor is not of type float"));
  }
  std::size_t count = 0;
  if (auto r = check(ort().GetTensorShapeElementCount(info.get(), &count)); !r) {
    return std::unexpected(r.error());
  }
  void* data = nullptr;
  if (auto r = check(ort().GetTensorMutableData(value, &data)); !r) {
    return std::unexpected(r.error());
  }
  const float* first = static_cast<const float*>(data);
  return std::vector<float>(first, first + count);
}

class OnnxVadModel final : public VadModel {
 public:
  OnnxVadModel(Session session, MemoryInfo memory)
      : session_(std::move(session)), memory_(std::move(memory)) {}

  std::expected<VadModelOutput, std::string> run(std::span<const float> input,
                                                 std::int64_t sample_rate,
                                                 std::span<const float> state) override {
    // The runtime only reads inputs; the tensors are views over the caller's buffers.
    input_shape_ = {1, static_cast<std::int64_t>(input.size())};
    sr_ = sample_rate;
    auto input_tensor = tensor(const_cast<float*>(input.data()), input.size() * sizeof(float),
                               input_shape_, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    if (!input_tensor)
      return std::unexpected("Failed to create input tensor ref: " + input_tensor.error());
    auto sr_tensor = tensor(&sr_, sizeof(sr_), sr_shape_, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!sr_tensor) return std::unexpected("Failed to create sr tensor ref: " + sr_tensor.error());
    auto state_tensor = tensor(const_cast<float*>(state.data()), state.size() * sizeof(float),
                               state_shape_, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    if (!state_tensor)
      return std::unexpected("Failed to create state tensor ref: " + state_tensor.error());

    const std::array<const char*, 3> input_names{"input", "sr", "state"};
    const std::array<const OrtValue*, 3> inputs{input_tensor->get(), sr_tensor->get(),
                                                state_tensor->get()};
    const std::array<const char*, 2> output_names{"output", "stateN"};
    std::array<OrtValue*, 2> outputs{nullptr, nullptr};
    auto ran =
        check(ort().Run(session_.get(), nullptr, input_names.data(), inputs.data(), inputs.size(),
                        output_names.data(), output_names.size(), outputs.data()));
    Value output(outputs[0]);
    Value state_n(outputs[1]);
    if (!ran) return std::unexpected("Inference failed: " + ran.error());

    auto probability = float_values(output.get());
    if (!probability) return std::unexpected("Failed to extract output: " + probability.error());
    auto next_state = float_values(state_n.get());
    if (!next_state) return std::unexpected("Failed to extract stateN: " + next_state.error());
    return VadModelOutput{std::move(*probability), std::move(*next_state)};
  }

 private:
  template <std::size_t N>
  std::expected<Value, std::string> tensor(void* data, std::size_t bytes,
                                           const std::array<std::int64_t, N>& shape,
                                           ONNXTensorElementDataType type) {
    OrtValue* raw = nullptr;
    auto r = check(ort().CreateTensorWithDataAsOrtValue(memory_.get(), data, bytes, shape.data(),
                                                        shape.size(), type, &raw));
    if (!r) return std::unexpected(r.error());
    return Value(raw);
  }

  Session session_;
  MemoryInfo memory_;
  std::array<std::int64_t, 2> input_shape_{1, 576};
  std::array<std::int64_t, 1> sr_shape_{1};
  std::array<std::int64_t, 3> state_shape_{2, 1, 128};
  std::int64_t sr_ = 16000;
};

template <class MakeSession>
std::expected<std::unique_ptr<VadModel>, std::string> build(MakeSession make_session,
                                                            const char* load_failure) {
  if (api() == nullptr) {
    return std::unexpected(std::string("Failed to create session builder: ONNX Runtime API ") +
                           std::to_string(ORT_API_VERSION) + " is not available");
  }
  auto env = environment();
  if (!env) return std::unexpected("Failed to create session builder: " + env.error());
  auto options = session_options();
  if (!options) return std::unexpected(options.error());
  OrtSession* raw_session = nullptr;
  if (auto r = check(make_session(*env, options->get(), &raw_session)); !r) {
    return std::unexpected(load_failure + r.error());
  }
  Session session(raw_session);
  OrtMemoryInfo* raw_memory = nullptr;
  if (auto r = check(ort().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory));
      !r) {
    return std::unexpected(load_failure + r.error());
  }
  return std::make_unique<OnnxVadModel>(std::move(session), MemoryInfo(raw_memory));
}

}  // namespace

std::expected<std::unique_ptr<VadModel>, std::string> create_onnx_vad_model_from_memory(
    std::span<const std::uint8_t> model_bytes) {
  return build(
      [&](OrtEnv* env, OrtSessionOptions* options, OrtSession** out) {
        return ort().CreateSessionFromArray(env, model_bytes.data(), model_bytes.size(), options,
                                            out);
      },
      "Failed to load model from memory: ");
}

std::expected<std::unique_ptr<VadModel>, std::string> create_onnx_vad_model_from_file(
    const std::filesystem::path& model_path) {
  return build(
      [&](OrtEnv* env, OrtSessionOptions* options, OrtSession** out) {
        return ort().CreateSession(env, model_path.c_str(), options, out);
      },
      "Failed to load model: ");
}

}  // namespace tavrik
