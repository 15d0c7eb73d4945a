#pragma once

// What the process settles before it does anything else. Standard
// descriptors that were closed get /dev/null, so that the port, opened
// later, cannot take their number and receive what is printed or have its
// bytes read as keys. A reader of the output that leaves (`| head`) does
// not end the upload: its writes fail, the upload goes on and the exit code
// tells the result. A file-size limit (ulimit -f) does not kill the process
// either: a write over it fails as on a full disk, so a staged release or
// image says so and is removed.
void PrepareProcess();
