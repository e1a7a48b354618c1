<?php
// One torture worker: 125 rounds of enrol, right password, replay, wrong
// password (500 engine calls); prints how many results were right.
require __DIR__ . '/../tests/otp.inc';
$right = 0;
for ($i = 0; $i < 125; $i++) {
    $right += Brisalo_SeedEnv(2, 'T' . getmypid(), SEED_HEX, $token) === 0;
    $pw = totp_now(SEED);
    $right += Brisalo_VerifyPwd($token, 2, $pw, $token) === 0;
    $right += Brisalo_VerifyPwd($token, 2, $pw, $token) === 15728645;
    $right += Brisalo_VerifyPwd($token, 2, 'abcdef', $token) === 15728647;
}
echo "ok $right\n";
