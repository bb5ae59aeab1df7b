#pragma once

#include <QByteArrayView>
#include <QImage>

namespace desktop {

// A PNG decoded by libpng, which Qt's own image code loads anyway. Qt's reader would first load every
// image format plugin to ask it whether it reads PNG, before the window could show. A null image when the
// bytes are no PNG it reads.
QImage DecodePng(QByteArrayView bytes);

} // namespace desktop
