#pragma once
// The hand sensor's camera on this machine: the user-facing camera through Qt Multimedia, asked
// for 640 × 480 at 30 frames per second, its frames converted to packed RGB on a worker thread
// of its own and handed over one at a time (the newest; older ones are dropped). Frames are
// never stored beyond the newest one and never leave the process.
//
// Failures carry the names a browser's media capture gives them, so the diagnostics read the
// same everywhere: "NotFoundError" (no camera), "NotAllowedError" (the system refused access),
// "NotReadableError" (the camera exists but would not start: busy, or failing).
//
// Thread contract: construct, call and destroy on the interface thread; `done` and `onEnded`
// arrive there. The worker thread only converts frames.
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <memory>

#include "engine/hand/hand_sensor.h"

class QCamera;
class QCameraDevice;
class QMediaCaptureSession;
class QTimer;
class QVideoSink;

namespace tovu::host {

// One format a camera offers, as far as choosing among them goes.
struct CameraFormatOffer {
    QSize resolution;
    float minFps = 0;
    float maxFps = 0;
};

// The index of the offer closest to the request: the resolution nearest the ideal (by the
// difference in pixels of width and height), then a frame rate range that holds the ideal
// rate, then the higher rate. -1 when there is none.
int closestCameraFormat(const QList<CameraFormatOffer>& offers,
                        const engine::hand::CameraRequest& request);

// The error a camera failure message stands for.
engine::hand::SensorError cameraError(const QString& message);

// A camera image as a packed RGB888 frame.
engine::hand::VideoFrame toVideoFrame(const QImage& image, double timeMs);

class QtHandCamera final : public QObject, public engine::hand::HandCamera {
  public:
    explicit QtHandCamera(QObject* parent = nullptr);
    ~QtHandCamera() override;

    bool available() const override;
    void open(const engine::hand::CameraRequest& request,
              std::function<void(std::optional<engine::hand::SensorError>)> done) override;
    bool live() const override;
    std::optional<engine::hand::VideoFrame> takeFrame() override;
    void close() override;

  private:
    struct Frames;
    void finishOpening(std::optional<engine::hand::SensorError> error);
    void onActiveChanged(bool active);
    void onDevicesChanged();

    std::shared_ptr<Frames> frames_;
    std::unique_ptr<QMediaCaptureSession> session_;
    std::unique_ptr<QCamera> camera_;
    std::unique_ptr<QVideoSink> sink_;
    QTimer* startTimeout_ = nullptr;
    QByteArray deviceId_;
    std::function<void(std::optional<engine::hand::SensorError>)> done_;
    bool open_ = false;
};

}  // namespace tovu::host
