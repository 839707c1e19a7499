/*
 * Runs a voice-activity model through the ONNX Runtime C API. Both factories go through build,
 * which checks the API, obtains the shared environment, opens a session and binds the input
 * tensors to the model's own arrays. A run copies its arguments into those arrays and evaluates;
 * the first successful one also learns the output shapes and tries to bind output buffers for
 * later runs. Runtime objects are held by owning handles, and failures travel back as text. A
 * model's buffers are shared by its runs, so two must not overlap.
 */
#include "audio/onnx_vad_model.h"

#include <onnxruntime_c_api.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"

namespace tavrik {

namespace {

// Null when the loaded runtime is older than the headers we were built with.
const OrtApi* api() {
  static const OrtApi* const instance = OrtGetApiBase()->GetApi(ORT_API_VERSION);
  return instance;
}

// Dereferences without a check, so it may be used only after build has found api() to be non-null.
const OrtApi& ort() { return *api(); }

// The C API releases its objects through its function table, hence a deleter per type. unique_ptr
// skips the deleter for null, so empty handles do not call the runtime.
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
Result<void, std::string> check(OrtStatus* raw) {
  Status status(raw);
  // The runtime reports success as a null status.
  if (!status) return {};
  // The message belongs to the status, so it is copied into a string before the status is released
  // on return.
  return std::unexpected(std::string(ort().GetErrorMessage(status.get())));
}

// One environment for the whole process, never released: detached encoder threads of dropped
// recordings may still use their sessions while the process exits.
Result<OrtEnv*, std::string> environment() {
  static std::once_flag once;
  static OrtEnv* env = nullptr;
  // Kept beside env because creation is tried once: later callers after a failure get the same
  // text again.
  static std::string error;
  std::call_once(once, [] {
    auto r = check(ort().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "tavrik", &env));
    if (!r) error = r.error();
  });
  if (env == nullptr) return std::unexpected(error);
  return env;
}

Result<Options, std::string> session_options() {
  OrtSessionOptions* raw = nullptr;
  if (auto r = check(ort().CreateSessionOptions(&raw)); !r) {
    return std::unexpected("Failed to create session builder: " + r.error());
  }
  // Owned from here on, so the early returns below release it.
  Options options(raw);
  if (auto r = check(ort().SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL)); !r) {
    return std::unexpected("Failed to set optimization level: " + r.error());
  }
  // One thread per operator keeps the computation on the calling thread, with no worker pool for
  // it.
  if (auto r = check(ort().SetIntraOpNumThreads(options.get(), 1)); !r) {
    return std::unexpected("Failed to set thread count: " + r.error());
  }
  return options;
}

// Shape and values of a float tensor the runtime allocated.
struct FloatTensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
};

Result<FloatTensor, std::string> float_tensor(OrtValue* value) {
  OrtTensorTypeAndShapeInfo* raw_info = nullptr;
  // The shape info is a separate object that the caller must release, so it goes into a handle
  // straight away.
  TRY(check(ort().GetTensorTypeAndShape(value, &raw_info)));
  ShapeInfo info(raw_info);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  TRY(check(ort().GetTensorElementType(info.get(), &type)));
  // Must come before the cast below, which would otherwise read other element types as floats.
  if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return std::unexpected(std::string("tensor is not of type float"));
  }
  std::size_t rank = 0;
  TRY(check(ort().GetDimensionsCount(info.get(), &rank)));
  FloatTensor tensor;
  tensor.shape.resize(rank);
  TRY(check(ort().GetDimensions(info.get(), tensor.shape.data(), rank)));
  std::size_t count = 0;
  // The product of the dimensions: a shape of 2, 1, 128 gives 256 values.
  TRY(check(ort().GetTensorShapeElementCount(info.get(), &count)));
  void* data = nullptr;
  TRY(check(ort().GetTensorMutableData(value, &data)));
  const float* first = static_cast<const float*>(data);
  // Copied, because the data belongs to the OrtValue, which run() releases when it returns.
  tensor.values.assign(first, first + count);
  return tensor;
}

// The inputs are tensors over the model's own buffers, made once. The outputs are left to the
// runtime on the first evaluation; from then on they are bound to buffers of the shapes it gave,
// which the runtime fills in place, so an evaluation allocates nothing on our side.
class OnnxVadModel final : public VadModel {
 public:
  OnnxVadModel(Session session, MemoryInfo memory)
      : session_(std::move(session)), memory_(std::move(memory)) {}

  // Must succeed once before run(). The tensors point into this object's arrays, so the object may
  // not move afterwards.
  Result<void, std::string> bind_inputs() {
    auto input = tensor(input_.data(), input_.size(), input_shape_);
    if (!input) return std::unexpected("Failed to create input tensor ref: " + input.error());
    auto sr = tensor(&sr_, 1, sr_shape_);
    if (!sr) return std::unexpected("Failed to create sr tensor ref: " + sr.error());
    auto state = tensor(state_.data(), state_.size(), state_shape_);
    if (!state) return std::unexpected("Failed to create state tensor ref: " + state.error());
    // Stored only when all three exist, so a failure leaves no input bound.
    input_tensor_ = std::move(*input);
    sr_tensor_ = std::move(*sr);
    state_tensor_ = std::move(*state);
    return {};
  }

  Result<VadModelOutput, std::string> run(std::span<const float> input, std::int64_t sample_rate,
                                          std::span<const float> state) override {
    // The arrays and tensor shapes are fixed, so another size would overrun the copies below or
    // leave old values behind.
    if (input.size() != input_.size() || state.size() != state_.size()) {
      return std::unexpected(std::string("Failed to create input tensor view: unexpected size"));
    }
    // Filling the arrays is enough to update the inputs, as the tensors are views of them. The
    // state is copied before the evaluation writes its outputs, so reading and writing do not
    // share a buffer.
    std::copy(input.begin(), input.end(), input_.begin());
    std::copy(state.begin(), state.end(), state_.begin());
    sr_ = sample_rate;

    // Names and values are matched by position, so this order must agree with the inputs array,
    // and likewise for the outputs.
    const std::array<const char*, 3> input_names{"input", "sr", "state"};
    const std::array<const OrtValue*, 3> inputs{input_tensor_.get(), sr_tensor_.get(),
                                                state_tensor_.get()};
    const std::array<const char*, 2> output_names{"output", "stateN"};
    std::array<OrtValue*, 2> outputs{output_tensor_.get(), state_n_tensor_.get()};
    // Checking one output is enough, because bind_outputs sets both or neither.
    const bool bound = outputs[0] != nullptr;
    auto ran =
        check(ort().Run(session_.get(), nullptr, input_names.data(), inputs.data(), inputs.size(),
                        output_names.data(), output_names.size(), outputs.data()));
    // Here outputs holds pointers borrowed from the member handles; wrapping them in Value as
    // below would release them twice. The results are already in the bound vectors.
    if (bound) {
      if (!ran) return std::unexpected("Inference failed: " + ran.error());
      return VadModelOutput{output_values_, state_n_values_};
    }
    // The runtime allocated these, so they are taken over before the result is checked and are
    // released on each return path.
    Value output(outputs[0]);
    Value state_n(outputs[1]);
    if (!ran) return std::unexpected("Inference failed: " + ran.error());
    auto probability = float_tensor(output.get());
    if (!probability) return std::unexpected("Failed to extract output: " + probability.error());
    auto next_state = float_tensor(state_n.get());
    if (!next_state) return std::unexpected("Failed to extract stateN: " + next_state.error());
    // The values move into the members first, since bind_outputs takes the addresses of the
    // members' storage. Only the values are moved from, so both shapes are still intact for that
    // call.
    output_values_ = std::move(probability->values);
    state_n_values_ = std::move(next_state->values);
    bind_outputs(probability->shape, next_state->shape);
    return VadModelOutput{output_values_, state_n_values_};
  }

 private:
  // Without bound outputs every evaluation simply goes on letting the runtime allocate them.
  void bind_outputs(const std::vector<std::int64_t>& output_shape,
                    const std::vector<std::int64_t>& state_n_shape) {
    output_shape_ = output_shape;
    state_n_shape_ = state_n_shape;
    auto output = tensor(output_values_.data(), output_values_.size(), output_shape_);
    auto state_n = tensor(state_n_values_.data(), state_n_values_.size(), state_n_shape_);
    // Leaves both handles null if either tensor failed, so the next run takes the allocating path
    // and tries to bind again.
    if (!output || !state_n) return;
    output_tensor_ = std::move(*output);
    state_n_tensor_ = std::move(*state_n);
  }

  template <class T, class Shape>
  Result<Value, std::string> tensor(T* data, std::size_t count, const Shape& shape) {
    // Anything but float is labelled int64, so T may be only float or std::int64_t.
    constexpr auto type = std::is_same_v<T, float> ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT
                                                   : ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
    OrtValue* raw = nullptr;
    // The tensor neither copies nor owns the data, so the buffer must stay in place as long as the
    // tensor does. The length is in bytes: 256 floats are passed as 1024.
    TRY(check(ort().CreateTensorWithDataAsOrtValue(memory_.get(), data, count * sizeof(T),
                                                   shape.data(), shape.size(), type, &raw)));
    return Value(raw);
  }

  // Members are destroyed in reverse order, so the tensors go before the buffers they point to,
  // and before the memory info and the session. Keep each tensor declared after its buffer.
  Session session_;
  MemoryInfo memory_;
  std::array<float, kVadInputSamples> input_{};
  std::array<float, kVadStateValues> state_{};
  std::int64_t sr_ = kVadSampleRate;
  std::array<std::int64_t, 2> input_shape_{1, kVadInputSamples};
  std::array<std::int64_t, 1> sr_shape_{1};
  std::array<std::int64_t, 3> state_shape_{2, 1, 128};
  Value input_tensor_;
  Value sr_tensor_;
  Value state_tensor_;
  // Once bound, these vectors must not be resized or replaced, or the output tensors would point
  // to freed memory.
  std::vector<float> output_values_;
  std::vector<float> state_n_values_;
  std::vector<std::int64_t> output_shape_;
  std::vector<std::int64_t> state_n_shape_;
  Value output_tensor_;
  Value state_n_tensor_;
};

template <class MakeSession>
Result<std::unique_ptr<VadModel>, std::string> build(MakeSession make_session,
                                                     const char* load_failure) {
  // First of all steps, because everything below calls ort().
  if (api() == nullptr) {
    return std::unexpected(std::string("Failed to create session builder: ONNX Runtime API ") +
                           std::to_string(ORT_API_VERSION) + " is not available");
  }
  auto env = environment();
  if (!env) return std::unexpected("Failed to create session builder: " + env.error());
  auto options = TRY(session_options());
  OrtSession* raw_session = nullptr;
  if (auto r = check(make_session(*env, options.get(), &raw_session)); !r) {
    return std::unexpected(load_failure + r.error());
  }
  Session session(raw_session);
  OrtMemoryInfo* raw_memory = nullptr;
  // Creates just a description that tells the runtime the model's buffers lie in CPU memory.
  if (auto r = check(ort().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory));
      !r) {
    return std::unexpected(load_failure + r.error());
  }
  // Built at its final heap address before bind_inputs takes pointers into it; from then on only
  // the owning pointer moves.
  auto model = std::make_unique<OnnxVadModel>(std::move(session), MemoryInfo(raw_memory));
  TRY(model->bind_inputs());
  return std::unique_ptr<VadModel>(std::move(model));
}

}  // namespace

Result<std::unique_ptr<VadModel>, std::string> create_onnx_vad_model_from_memory(
    std::span<const std::uint8_t> model_bytes) {
  // Capturing by reference is enough, as build calls the lambda before it returns.
  return build(
      [&](OrtEnv* env, OrtSessionOptions* options, OrtSession** out) {
        return ort().CreateSessionFromArray(env, model_bytes.data(), model_bytes.size(), options,
                                            out);
      },
      "Failed to load model from memory: ");
}

Result<std::unique_ptr<VadModel>, std::string> create_onnx_vad_model_from_file(
    const std::filesystem::path& model_path) {
  return build(
      [&](OrtEnv* env, OrtSessionOptions* options, OrtSession** out) {
        // The runtime expects the platform's own path characters, wide on Windows and narrow
        // elsewhere, which is what path::c_str() gives.
        return ort().CreateSession(env, model_path.c_str(), options, out);
      },
      "Failed to load model: ");
}

}  // namespace tavrik
