#pragma once

// Keeps Qt's raster fills on the window thread.
//
// Qt 6.4's raster engine cuts every fill and image draw taller than about a hundred lines into pieces,
// hands them to QThreadPool::globalInstance() and puts the window thread to sleep until all are done. On
// a machine whose cores are busy (two renders and an encoder on two cores), every piece waits for a pool
// thread to get a core, and one repaint costs tens of such waits: the window stalls for hundreds of
// milliseconds although the painting itself takes a few. Qt 6.4 has no switch for this; the pieces run
// on the calling thread only when that thread belongs to the pool. Once this is called, the pool answers
// yes for the application's main thread, so its fills run where they are painted and never wait for a
// core. Other threads and other pools are answered as before.
//
// It works because the executable's definition of QThreadPool::contains takes precedence over Qt's for
// the calls Qt's GUI library makes into its core library; the executable must link this unit, which
// calling keepRasterFillsOnTheWindowThread() ensures.

namespace zantoro::views {

void keepRasterFillsOnTheWindowThread();
bool rasterFillsStayOnTheWindowThread();

}  // namespace zantoro::views
