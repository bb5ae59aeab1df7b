/*
 * Lets a test stop the tool just before a file is replaced: the hook's open of the named FIFO
 * blocks until a writer opens it, and its read returns once that writer closes it.
 */
#include "test_pause.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "users_file.h"

namespace users_tool {

void InstallTestPause() {
    const char *fifo = std::getenv("USERLOGIN_USERS_TEST_PAUSE");
    if (!fifo || !*fifo)
        return;
    SetBeforeReplace([path = std::string(fifo)] {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char byte;
        for (ssize_t n; (n = ::read(fd, &byte, 1)) != 0;)
            if (n < 0 && errno != EINTR)
                break;
        ::close(fd);
    });
}

} // namespace users_tool
