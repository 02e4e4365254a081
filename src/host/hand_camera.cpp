#include "host/hand_camera.h"

#include <QCamera>
#include <QCameraDevice>
#include <QCameraFormat>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace tovu::host {

using engine::hand::CameraRequest;
using engine::hand::SensorError;
using engine::hand::VideoFrame;

namespace {

// How long a camera may take to start before it counts as unreadable.
constexpr int CAMERA_START_TIMEOUT_MS = 10000;

QCameraDevice userFacingCamera() {
    const auto cameras = QMediaDevices::videoInputs();
    for (const auto& camera : cameras) {
        if (camera.position() == QCameraDevice::FrontFace) return camera;
    }
    const auto fallback = QMediaDevices::defaultVideoInput();
    return fallback.isNull() && !cameras.isEmpty() ? cameras.first() : fallback;
}

}  // namespace

int closestCameraFormat(const QList<CameraFormatOffer>& offers, const CameraRequest& request) {
    int best = -1;
    auto rank = [&](const CameraFormatOffer& o) {
        const int sizeMiss = std::abs(o.resolution.width() - request.idealWidth) +
                             std::abs(o.resolution.height() - request.idealHeight);
        const bool holdsRate = o.minFps <= static_cast<float>(request.idealFps) + 0.5f &&
                               o.maxFps >= static_cast<float>(request.idealFps) - 0.5f;
        return std::tuple(sizeMiss, holdsRate ? 0 : 1, -o.maxFps);
    };
    for (int i = 0; i < offers.size(); ++i) {
        if (best < 0 || rank(offers[i]) < rank(offers[best])) best = i;
    }
    return best;
}

SensorError cameraError(const QString& message) {
    const auto text = message.toLower();
    if (text.contains(QLatin1String("permission")) || text.contains(QLatin1String("denied")) ||
        text.contains(QLatin1String("not allowed"))) {
        return {"NotAllowedError", message.toStdString()};
    }
    if (text.contains(QLatin1String("no camera")) || text.contains(QLatin1String("not found"))) {
        return {"NotFoundError", message.toStdString()};
    }
    return {"NotReadableError", message.toStdString()};
}

VideoFrame toVideoFrame(const QImage& image, double timeMs) {
    const QImage rgb = image.format() == QImage::Format_RGB888
                           ? image
                           : image.convertToFormat(QImage::Format_RGB888);
    VideoFrame frame;
    frame.width = rgb.width();
    frame.height = rgb.height();
    frame.timeMs = timeMs;
    const auto rowBytes = static_cast<std::size_t>(frame.width) * 3;
    frame.rgb.resize(rowBytes * static_cast<std::size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        std::memcpy(frame.rgb.data() + rowBytes * static_cast<std::size_t>(y), rgb.constScanLine(y),
                    rowBytes);
    }
    return frame;
}

// The hand-over between the camera's frames, the worker that converts them and the interface
// thread that takes them: the newest raw frame waiting for the worker, the newest converted
// frame waiting to be taken. Anything older is replaced, not queued.
struct QtHandCamera::Frames {
    std::mutex lock;
    std::optional<QVideoFrame> waiting;
    std::optional<VideoFrame> converted;
    bool converting = false;
    QThread worker;
    QObject* context = nullptr;  // lives on the worker; conversions run in its thread

    void convertWaiting() {
        for (;;) {
            QVideoFrame raw;
            {
                std::lock_guard guard(lock);
                if (!waiting) {
                    converting = false;
                    return;
                }
                raw = *waiting;
                waiting.reset();
            }
            const double timeMs = raw.startTime() >= 0 ? raw.startTime() / 1000.0 : 0.0;
            auto frame = toVideoFrame(raw.toImage(), timeMs);
            std::lock_guard guard(lock);
            converted = std::move(frame);
        }
    }

    // Called in whatever thread the camera delivers in.
    void arrive(const QVideoFrame& raw) {
        {
            std::lock_guard guard(lock);
            waiting = raw;
            if (converting) return;
            converting = true;
        }
        QMetaObject::invokeMethod(
            context, [this] { convertWaiting(); }, Qt::QueuedConnection);
    }
};

QtHandCamera::QtHandCamera(QObject* parent) : QObject(parent), frames_(std::make_shared<Frames>()) {
    frames_->context = new QObject;
    frames_->context->moveToThread(&frames_->worker);
    frames_->worker.setObjectName(QStringLiteral("hand-camera-frames"));
    frames_->worker.start();
    connect(new QMediaDevices(this), &QMediaDevices::videoInputsChanged, this,
            &QtHandCamera::onDevicesChanged);
}

QtHandCamera::~QtHandCamera() {
    close();
    frames_->worker.quit();
    frames_->worker.wait();
    delete frames_->context;
    frames_->context = nullptr;
}

bool QtHandCamera::available() const {
    return !QMediaDevices::videoInputs().isEmpty();
}

void QtHandCamera::open(const CameraRequest& request,
                        std::function<void(std::optional<SensorError>)> done) {
    close();
    done_ = std::move(done);
    const auto device = userFacingCamera();
    if (device.isNull()) {
        QTimer::singleShot(0, this, [this] {
            finishOpening(SensorError{"NotFoundError", "no camera was found"});
        });
        return;
    }
    deviceId_ = device.id();
    camera_ = std::make_unique<QCamera>(device);
    QList<CameraFormatOffer> offers;
    const auto formats = device.videoFormats();
    for (const auto& f : formats)
        offers.append({f.resolution(), f.minFrameRate(), f.maxFrameRate()});
    if (const int chosen = closestCameraFormat(offers, request); chosen >= 0) {
        camera_->setCameraFormat(formats[chosen]);
    }
    sink_ = std::make_unique<QVideoSink>();
    session_ = std::make_unique<QMediaCaptureSession>();
    session_->setCamera(camera_.get());
    session_->setVideoSink(sink_.get());
    // Delivered in the camera's thread; only a reference to the frame is kept there.
    connect(
        sink_.get(), &QVideoSink::videoFrameChanged, sink_.get(),
        [frames = frames_](const QVideoFrame& raw) { frames->arrive(raw); }, Qt::DirectConnection);
    connect(camera_.get(), &QCamera::activeChanged, this, &QtHandCamera::onActiveChanged);
    connect(camera_.get(), &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString& message) {
                if (done_) {
                    finishOpening(cameraError(message));
                } else if (open_) {
                    onActiveChanged(false);
                }
            });
    startTimeout_ = new QTimer(this);
    startTimeout_->setSingleShot(true);
    connect(startTimeout_, &QTimer::timeout, this, [this] {
        finishOpening(SensorError{"NotReadableError", "the camera did not start"});
    });
    startTimeout_->start(CAMERA_START_TIMEOUT_MS);
    camera_->start();
}

void QtHandCamera::finishOpening(std::optional<SensorError> error) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    if (startTimeout_) startTimeout_->stop();
    if (error) {
        close();
    } else {
        open_ = true;
    }
    done(std::move(error));
}

void QtHandCamera::onActiveChanged(bool active) {
    if (active) {
        finishOpening(std::nullopt);
        return;
    }
    if (!open_) return;
    // The track ended while open: the device went away or stopped by itself.
    close();
    if (onEnded) onEnded();
}

void QtHandCamera::onDevicesChanged() {
    if (!open_) return;
    const auto cameras = QMediaDevices::videoInputs();
    const bool stillThere =
        std::any_of(cameras.begin(), cameras.end(),
                    [&](const QCameraDevice& c) { return c.id() == deviceId_; });
    if (!stillThere) onActiveChanged(false);
}

bool QtHandCamera::live() const {
    return open_ && camera_ && camera_->isActive();
}

std::optional<VideoFrame> QtHandCamera::takeFrame() {
    std::lock_guard guard(frames_->lock);
    auto frame = std::move(frames_->converted);
    frames_->converted.reset();
    return frame;
}

void QtHandCamera::close() {
    open_ = false;
    if (startTimeout_) {
        startTimeout_->deleteLater();
        startTimeout_ = nullptr;
    }
    // Released later, not here: close() may run inside one of the camera's own signals.
    if (camera_) {
        camera_->disconnect(this);
        camera_->stop();
    }
    if (sink_) sink_->disconnect();
    if (session_) {
        session_->setCamera(nullptr);
        session_->setVideoSink(nullptr);
        session_.release()->deleteLater();
    }
    if (camera_) camera_.release()->deleteLater();
    if (sink_) sink_.release()->deleteLater();
    std::lock_guard guard(frames_->lock);
    frames_->waiting.reset();
    frames_->converted.reset();
}

}  // namespace tovu::host
