/*
 * Wraps FFTW single precision for the DSP code. One shared mutex serialises plan creation and
 * destruction. FftBuffer takes zero-filled memory from fftwf_malloc. RealFft plans both directions
 * on scratch arrays of its size, then runs the plans on the caller's arrays through FFTW's
 * new-array execute calls.
 */
#include "webaudio/dsp/fft.h"

#include <fftw3.h>

#include <cstring>
#include <new>
#include <stdexcept>

namespace tovu::webaudio::dsp {

std::mutex& fftwPlannerLock() {
    // A function-local static is initialised once, so every caller locks the same mutex.
    static std::mutex lock;
    return lock;
}

void FftwFree::operator()(void* p) const {
    fftwf_free(p);
}

template <typename T>
FftBuffer<T>::FftBuffer(std::size_t count)
    : data_(static_cast<T*>(fftwf_malloc(sizeof(T) * (count == 0 ? 1 : count)))), size_(count) {
    if (!data_) throw std::bad_alloc();
    std::memset(static_cast<void*>(data_.get()), 0, sizeof(T) * (count == 0 ? 1 : count));
}

template class FftBuffer<float>;
template class FftBuffer<Complex>;

RealFft::RealFft(int n) : n_(n) {
    // n & (n − 1) clears the lowest set bit, e.g. 8 & 7 = 0 but 12 & 11 = 8.
    if (n < 2 || (n & (n - 1)) != 0) throw std::invalid_argument("FFT size must be a power of two");
    FftBuffer<float> real(static_cast<std::size_t>(n));
    FftBuffer<Complex> spectrum(static_cast<std::size_t>(bins()));
    std::lock_guard guard(fftwPlannerLock());
    auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.data());
    forwardPlan_ = fftwf_plan_dft_r2c_1d(n, real.data(), bins, FFTW_ESTIMATE);
    inversePlan_ = fftwf_plan_dft_c2r_1d(n, bins, real.data(), FFTW_ESTIMATE);
    // A throwing constructor runs no destructor, so any plan already made is destroyed here, still
    // under the lock.
    if (!forwardPlan_ || !inversePlan_) {
        if (forwardPlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
        if (inversePlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
        throw std::runtime_error("FFTW could not plan a transform");
    }
}

RealFft::~RealFft() {
    std::lock_guard guard(fftwPlannerLock());
    if (forwardPlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
    if (inversePlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
}

void RealFft::forward(float* in, Complex* out) const noexcept {
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan_), in,
                          reinterpret_cast<fftwf_complex*>(out));
}

void RealFft::inverse(Complex* in, float* out) const noexcept {
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan_),
                          reinterpret_cast<fftwf_complex*>(in), out);
}

}  // namespace tovu::webaudio::dsp
