#include "views/qt/window_thread_fills.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "views/support/views_test_environment.h"

namespace zantoro::views {
namespace {

using namespace std::chrono_literals;

// Tall fills, image draws and scaled draws painted on the window thread finish while every thread of Qt's
// pool is taken: they never hand pieces to the pool and wait for them. Each blocker holds its pool thread
// until the painting is done or, if the painting waited for the pool, until its bound of seconds ran out;
// the second case is the fault.
TEST(WindowThreadFillsTest, TallFillsOnTheWindowThreadNeverWaitForQtsThreadPool) {
    keepRasterFillsOnTheWindowThread();
    ASSERT_TRUE(rasterFillsStayOnTheWindowThread());

    QThreadPool* pool = QThreadPool::globalInstance();
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    bool painted = false;
    std::atomic<int> releasedByTimeout{0};
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
        pool->start([&] {
            std::unique_lock lock(mutex);
            ++holding;
            changed.notify_all();
            if (!changed.wait_for(lock, 8s, [&] { return painted; })) ++releasedByTimeout;
        });
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return holding == threads; }));
    }

    QImage source(300, 900, QImage::Format_ARGB32_Premultiplied);
    source.fill(QColor(40, 120, 200, 128));
    QImage target(600, 1200, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&target);
        QLinearGradient gradient(0, 0, 600, 1200);
        gradient.setColorAt(0, Qt::white);
        gradient.setColorAt(1, QColor(10, 20, 40));
        painter.fillRect(target.rect(), gradient);
        painter.fillRect(target.rect(), QColor(0, 0, 0, 100));
        painter.drawImage(QPointF(10.5, 20.25), source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, 600, 1150), source);
    }
    {
        std::lock_guard lock(mutex);
        painted = true;
    }
    changed.notify_all();
    pool->waitForDone();
    EXPECT_EQ(releasedByTimeout.load(), 0) << "the painting waited for Qt's pool";
    EXPECT_NE(target.pixel(300, 600), 0u);
}

// Only the window thread is answered as one of the pool's own: a pool thread is its member, another thread is
// not, and another pool does not claim the window thread.
TEST(WindowThreadFillsTest, OnlyTheWindowThreadIsCountedInTheGlobalPool) {
    keepRasterFillsOnTheWindowThread();
    QThreadPool* global = QThreadPool::globalInstance();
    EXPECT_TRUE(global->contains(QThread::currentThread()));
    QThreadPool other;
    EXPECT_FALSE(other.contains(QThread::currentThread()));
    std::atomic<int> answers{0};
    global->start([&] { answers += global->contains(QThread::currentThread()) ? 1 : 100; });
    global->waitForDone();
    EXPECT_EQ(answers.load(), 1);
    bool foreign = true;
    std::thread plain([&] { foreign = global->contains(QThread::currentThread()); });
    plain.join();
    EXPECT_FALSE(foreign);
}

}  // namespace
}  // namespace zantoro::views
