// Keeps the support library non-empty while its helpers are being written.
