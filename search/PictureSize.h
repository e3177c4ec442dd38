#pragma once

#include <QSize>

#include <optional>

class QIODevice;

// A picture's width and height as its own header tells them, without decoding a pixel: the JPEG,
// PNG or GIF header from the device's current position, which is kept. None when the bytes are
// none of the three, or their header is cut short or tells no size.
std::optional<QSize> PictureSize(QIODevice& device);
