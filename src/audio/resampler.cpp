#include "audio/resampler.h"

#ifndef kiss_fft_scalar
#define kiss_fft_scalar float
#endif
#include <fmt/format.h>
#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "base/result.h"

namespace tavrik {
namespace {

// Above this the per-block FFT no longer fits comfortably in a capture callback.
constexpr std::size_t kMaxBlockFrames = 8192;

struct FftrDeleter {
  void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};
using FftrPlan = std::unique_ptr<kiss_fftr_state, FftrDeleter>;

// Windowed sinc, low-pass at `cutoff` (1.0 = input Nyquist), unit gain at DC. Centred on
// taps / 2, so the delay is half the filter's length.
template <class Window>
std::vector<float> windowed_sinc(std::size_t taps, double cutoff, Window window) {
  std::vector<double> h(taps);
  const double centre = static_cast<double>(taps) / 2.0;
  for (std::size_t k = 0; k < taps; ++k) {
    const double x = static_cast<double>(k) - centre;
    const double sinc =
        x == 0.0 ? 1.0 : std::sin(std::numbers::pi * cutoff * x) / (std::numbers::pi * cutoff * x);
    h[k] = sinc * window(x / centre);
  }
  const double sum = std::accumulate(h.begin(), h.end(), 0.0);
  std::vector<float> out(taps);
  for (std::size_t k = 0; k < taps; ++k) out[k] = static_cast<float>(h[k] / sum);
  return out;
}

// Going down, everything above the new Nyquist frequency would fold back into the band: a
// Blackman-Harris window with its cut a little below it.
std::vector<float> downsampling_lowpass(std::size_t taps, double ratio) {
  const double cutoff = std::pow(0.4, 16.0 / static_cast<double>(taps)) * ratio;
  return windowed_sinc(taps, cutoff, [](double r) {
    const double phase = std::numbers::pi * (r + 1.0);
    return 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) -
           0.01168 * std::cos(3 * phase);
  });
}

// Modified Bessel function of the first kind, order 0 (power series; converges fast for the
// arguments a Kaiser window uses).
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 64 && term > 1e-12 * sum; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

// Going up, nothing can fold back, but each block is interpolated on its own, so the input must
// have faded out by its own Nyquist frequency. A Kaiser window (80 dB) puts the whole transition
// band just below it: an 8 kHz headset keeps its voice band up to 3.4 kHz flat.
std::vector<float> upsampling_lowpass(std::size_t taps) {
  constexpr double kStopbandDb = 80.0;
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  const double span = static_cast<double>(std::max<std::size_t>(taps, 2) - 1);
  const double transition = (kStopbandDb - 7.95) / (2.285 * span * std::numbers::pi);
  const double cutoff = std::clamp(1.0 - transition / 2.0, 0.5, 1.0);
  const double norm = bessel_i0(beta);
  return windowed_sinc(taps, cutoff, [&](double r) {
    return bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
  });
}

}  // namespace

// Overlap-add in the frequency domain: each block of n_in input frames is convolved with the
// low-pass, and its spectrum, cut or padded to n_out + 1 bins, is transformed back at the output
// rate. Every block yields exactly n_out frames; what spills past them is carried into the next.
struct FftFixedResampler::Impl {
  std::size_t chunk_size = 0;
  std::size_t channels = 0;
  std::size_t n_in = 0;
  std::size_t n_out = 0;
  FftrPlan forward;
  FftrPlan inverse;
  std::vector<kiss_fft_cpx> filter;         // n_in + 1 bins, scaled for the round trip
  std::vector<std::vector<float>> pending;  // per channel, fewer than n_in frames
  std::vector<std::vector<float>> overlap;  // per channel, n_out frames
  std::vector<float> time_in;               // 2 n_in
  std::vector<kiss_fft_cpx> spectrum_in;    // n_in + 1
  std::vector<kiss_fft_cpx> spectrum_out;   // n_out + 1
  std::vector<float> time_out;              // 2 n_out

  void run_block(std::size_t channel, const float* block, std::vector<float>& out) {
    std::copy(block, block + n_in, time_in.begin());
    std::fill(time_in.begin() + static_cast<std::ptrdiff_t>(n_in), time_in.end(), 0.0f);
    kiss_fftr(forward.get(), time_in.data(), spectrum_in.data());
    const std::size_t bins = std::min(n_in, n_out);
    for (std::size_t k = 0; k <= n_out; ++k) {
      if (k > bins) {
        spectrum_out[k] = {0.0f, 0.0f};
        continue;
      }
      const kiss_fft_cpx a = spectrum_in[k];
      const kiss_fft_cpx b = filter[k];
      spectrum_out[k] = {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
    }
    spectrum_out[0].i = 0.0f;
    spectrum_out[n_out].i = 0.0f;
    kiss_fftri(inverse.get(), spectrum_out.data(), time_out.data());
    std::vector<float>& carry = overlap[channel];
    for (std::size_t t = 0; t < n_out; ++t) {
      out.push_back(time_out[t] + carry[t]);
      carry[t] = time_out[n_out + t];
    }
  }
};

Result<FftFixedResampler, std::string> FftFixedResampler::create(std::uint32_t input_rate,
                                                                 std::uint32_t output_rate,
                                                                 std::size_t chunk_size,
                                                                 std::size_t sub_chunks,
                                                                 std::size_t channels) {
  if (input_rate == 0 || output_rate == 0) {
    return std::unexpected(fmt::format("invalid sample rates {} -> {}", input_rate, output_rate));
  }
  if (chunk_size == 0 || sub_chunks == 0 || channels == 0) {
    return std::unexpected(fmt::format("invalid chunk size {}, sub-chunks {}, channels {}",
                                       chunk_size, sub_chunks, channels));
  }
  const std::uint32_t gcd = std::gcd(input_rate, output_rate);
  const std::size_t base_in = input_rate / gcd;
  const std::size_t base_out = output_rate / gcd;
  const std::size_t wanted = std::max<std::size_t>(1, chunk_size / sub_chunks);
  const std::size_t multiple = (wanted + base_in - 1) / base_in;
  auto impl = std::make_unique<Impl>();
  impl->chunk_size = chunk_size;
  impl->channels = channels;
  impl->n_in = multiple * base_in;
  impl->n_out = multiple * base_out;
  if (impl->n_in > kMaxBlockFrames || impl->n_out > kMaxBlockFrames) {
    return std::unexpected(fmt::format("ratio {}:{} needs blocks of {} -> {} frames", input_rate,
                                       output_rate, impl->n_in, impl->n_out));
  }
  const std::size_t n_in = impl->n_in;
  const std::size_t n_out = impl->n_out;
  impl->forward.reset(kiss_fftr_alloc(static_cast<int>(2 * n_in), 0, nullptr, nullptr));
  impl->inverse.reset(kiss_fftr_alloc(static_cast<int>(2 * n_out), 1, nullptr, nullptr));
  if (!impl->forward || !impl->inverse) return std::unexpected("cannot allocate the FFT plans");

  std::vector<float> taps =
      n_out < n_in
          ? downsampling_lowpass(n_in, static_cast<double>(n_out) / static_cast<double>(n_in))
          : upsampling_lowpass(n_in);
  taps.resize(2 * n_in, 0.0f);
  impl->filter.resize(n_in + 1);
  kiss_fftr(impl->forward.get(), taps.data(), impl->filter.data());
  // kissfft does not normalise: the inverse at the output size multiplies by 2 n_in overall.
  const float scale = 1.0f / static_cast<float>(2 * n_in);
  for (kiss_fft_cpx& bin : impl->filter) {
    bin.r *= scale;
    bin.i *= scale;
  }
  impl->pending.assign(channels, {});
  for (auto& p : impl->pending) p.reserve(n_in + chunk_size);
  impl->overlap.assign(channels, std::vector<float>(n_out, 0.0f));
  impl->time_in.resize(2 * n_in);
  impl->spectrum_in.resize(n_in + 1);
  impl->spectrum_out.resize(n_out + 1);
  impl->time_out.resize(2 * n_out);
  return FftFixedResampler(std::move(impl));
}

FftFixedResampler::FftFixedResampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FftFixedResampler::FftFixedResampler(FftFixedResampler&&) noexcept = default;
FftFixedResampler& FftFixedResampler::operator=(FftFixedResampler&&) noexcept = default;
FftFixedResampler::~FftFixedResampler() = default;

std::size_t FftFixedResampler::chunk_size() const { return impl_->chunk_size; }
std::size_t FftFixedResampler::block_input_frames() const { return impl_->n_in; }
std::size_t FftFixedResampler::block_output_frames() const { return impl_->n_out; }

Result<std::vector<std::vector<float>>, std::string> FftFixedResampler::process(
    std::span<const std::span<const float>> input) {
  std::vector<std::vector<float>> output(impl_->channels);
  TRY(process_into(input, output));
  return output;
}

Result<void, std::string> FftFixedResampler::process_into(
    std::span<const std::span<const float>> input, std::span<std::vector<float>> output) {
  Impl& s = *impl_;
  if (input.size() != s.channels || output.size() != s.channels) {
    return std::unexpected(fmt::format("expected {} channels, got {}", s.channels, input.size()));
  }
  for (const auto& channel : input) {
    if (channel.size() != s.chunk_size) {
      return std::unexpected(
          fmt::format("expected {} frames, got {}", s.chunk_size, channel.size()));
    }
  }
  for (std::size_t c = 0; c < s.channels; ++c) {
    std::vector<float>& pending = s.pending[c];
    pending.insert(pending.end(), input[c].begin(), input[c].end());
    const std::size_t blocks = pending.size() / s.n_in;
    for (std::size_t b = 0; b < blocks; ++b) s.run_block(c, pending.data() + b * s.n_in, output[c]);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(blocks * s.n_in));
  }
  return {};
}

}  // namespace tavrik
