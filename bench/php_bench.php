<?php
// One Brisalo_VerifyPwd call (version 2 token data with a time-based
// HMAC-SHA-1 record, window 10, a wrong password) from PHP, including the
// extension and the machine-wide lock. Prints the median of 15 batches, in
// nanoseconds per call.
$record = '0 0 1 30 3132333435363738393031323334353637383930';
Brisalo_SeedEnv(2, 'BENCH001', $record, $token);
$batches = [];
for ($b = 0; $b < 15; $b++) {
    $start = hrtime(true);
    for ($i = 0; $i < 2000; $i++) Brisalo_VerifyPwd($token, 10, '000000', $out);
    $batches[] = (hrtime(true) - $start) / 2000;
}
sort($batches);
echo json_encode(['php_verify_ns' => $batches[7]]), "\n";
