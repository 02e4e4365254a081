#pragma once
// Thin RAII layer over FFTW3 single precision.
//
// Threading: FFTW's planner (plan creation and destruction) is not thread-safe, so every
// RealFft is built and destroyed under fftwPlannerLock(), on a control or worker thread. The
// execute calls are thread-safe and allocation-free, so a built RealFft may run on the render
// thread, on buffers allocated with FftBuffer (same SIMD alignment as the planning arrays).
#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tovu::webaudio::dsp {

// The one lock around FFTW's global planner.
std::mutex& fftwPlannerLock();

struct FftwFree {
    void operator()(void* p) const;
};

// SIMD-aligned storage from fftwf_malloc, zero-filled.
template <typename T>
class FftBuffer {
  public:
    FftBuffer() = default;
    explicit FftBuffer(std::size_t count);
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

  private:
    std::unique_ptr<T[], FftwFree> data_;
    std::size_t size_ = 0;
};

using Complex = std::complex<float>;

// Forward real-to-complex and inverse complex-to-real transforms of one power-of-two size n.
// forward: n reals → n/2 + 1 bins, unnormalised. inverse: n/2 + 1 bins → n reals, scaled by n
// (FFTW's convention; callers fold 1/n into their data). inverse overwrites its input.
class RealFft {
  public:
    explicit RealFft(int n);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int size() const { return n_; }
    int bins() const { return n_ / 2 + 1; }
    void forward(float* in, Complex* out) const noexcept;
    void inverse(Complex* in, float* out) const noexcept;

  private:
    int n_;
    void* forwardPlan_ = nullptr;
    void* inversePlan_ = nullptr;
};

}  // namespace tovu::webaudio::dsp
