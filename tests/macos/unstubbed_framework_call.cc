// Linked into the tool only by the macOS link check, to prove that a framework function missing
// from cmake/macos-stubs fails the link rather than reaching a Mac unresolved.

extern "C" const void* CFStringCreateWithCString(const void* allocator, const char* text, unsigned int encoding);

namespace Vantrell {

const void* UnstubbedFrameworkCall() { return CFStringCreateWithCString(nullptr, "", 0x08000100); }

}  // namespace Vantrell
