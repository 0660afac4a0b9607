/*
 * Turns a caught exception into a type name or a full text. Both public functions go through
 * Describe, which rethrows the exception to learn its type and copies out the parts. FailureText
 * then calls itself for the wrapped failure, so a chain is written from the outermost to the
 * innermost.
 */
#include "base/failure.h"

#include <new>
#include <system_error>
#include <utility>

namespace Vantrell {

Failure::Failure(std::string typeName, const std::string& message, std::exception_ptr inner)
    : std::runtime_error(message), typeName_(std::move(typeName)), inner_(std::move(inner)) {}

namespace {

struct FailureParts {
  std::string typeName;
  std::string message;
  std::exception_ptr inner;
};

// The pointer must not be null, since rethrowing a null one is undefined. The specific handlers
// stand before std::exception, their common base, which would otherwise catch them first.
FailureParts Describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& caught) {
    return {caught.TypeName(), caught.what(), caught.Inner()};
  } catch (const std::system_error& caught) {
    return {FailureType::kSystemException, caught.what(), nullptr};
  } catch (const std::bad_alloc& caught) {
    return {FailureType::kOutOfMemoryException, caught.what(), nullptr};
  } catch (const std::exception& caught) {
    return {FailureType::kException, caught.what(), nullptr};
  } catch (...) {
    return {FailureType::kException, "An exception of an unknown type was raised.", nullptr};
  }
}

}  // namespace

std::string FailureTypeName(const std::exception_ptr& failure) { return Describe(failure).typeName; }

std::string FailureText(const std::exception_ptr& failure) {
  if (!failure) {
    return {};
  }
  FailureParts parts = Describe(failure);
  std::string text = std::move(parts.typeName);
  if (!parts.message.empty()) {
    text += ": ";
    text += parts.message;
  }
  if (parts.inner) {
    text += "\n ---> ";
    text += FailureText(parts.inner);
    text += "\n   --- End of inner exception stack trace ---";
  }
  return text;
}

}  // namespace Vantrell
