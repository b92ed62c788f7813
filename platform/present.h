#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/window_handle.h"

// Showing a frame drawn in memory (the software renderer's back buffer) in a
// window's client area. Frames are rows of 32-bit pixels in the byte order
// blue, green, red, alpha, top row first; the fourth byte is not shown.
namespace quenlow::platform {

class IPresenter {
public:
    virtual ~IPresenter() = default;
    // The client area's size in pixels (0 x 0 while minimised).
    virtual void GetClientSize(int& width, int& height) = 0;
    virtual bool IsMinimized() = 0;
    // Restores a minimised window.
    virtual void Restore() = 0;
    // Shows the whole frame at the client area's top left corner. True on
    // failure.
    virtual bool Present(const std::uint8_t* pixels, int pitch, int width, int height) = 0;
    // Shows the block (sourceX, sourceY, width, height) of the frame at
    // (destinationX, destinationY) of the client area; the rest of the window
    // keeps what it showed. The block lies inside the frame. True on failure.
    virtual bool PresentRect(const std::uint8_t* pixels, int pitch, int frameWidth, int frameHeight, int sourceX,
                             int sourceY, int width, int height, int destinationX, int destinationY) = 0;
};

using PresenterFactory = std::function<std::unique_ptr<IPresenter>(WindowHandle)>;

// A presenter for the window, or null when none can be made. Uses the factory
// installed with SetPresenterFactory, else the window system's own.
std::unique_ptr<IPresenter> CreatePresenter(WindowHandle window);

// Replaces how presenters are made (tests install fakes); an empty function
// goes back to the window system's own.
void SetPresenterFactory(PresenterFactory factory);
const PresenterFactory& GetPresenterFactory();

}  // namespace quenlow::platform
