#include "platform/backend.h"

#include <new>

Text InnermostMessage(std::exception_ptr error, bool& silent)
{
    Text message = u"Unknown error";
    while (error) {
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            silent = true;
            return {};
        } catch (const Exception& e) {
            message = e.Message();
        } catch (const std::bad_alloc&) {
            message = u"Out of memory";
        } catch (const std::exception& e) {
            message = FromUtf8(e.what());
        } catch (...) {
            return message;
        }
        try {
            std::rethrow_exception(error);
        } catch (const std::nested_exception& nested) {
            error = nested.nested_ptr();
        } catch (...) {
            error = nullptr;
        }
    }
    return message;
}
