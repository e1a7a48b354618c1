--TEST--
Brisalo: concurrent processes verifying in loops all get correct results
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
$code = 'require $argv[1]; $ok = 0;
for ($i = 0; $i < 40; $i++) {
    Brisalo_SeedEnv(2, "SN" . getmypid(), SEED_HEX, $t);
    $pw = totp_now(SEED);
    $ok += Brisalo_VerifyPwd($t, 2, $pw, $t) === 0;
    $ok += Brisalo_VerifyPwd($t, 2, $pw, $t) === 15728645;
    $ok += Brisalo_VerifyPwd($t, 2, "abcde", $t) === 15728647;
}
echo $ok, "\n";';
$procs = [];
for ($n = 0; $n < 6; $n++) {
    $procs[] = proc_open([...brisalo_php(), '-r', $code,
                          __DIR__ . '/otp.inc'], [1 => ['pipe', 'w']], $pipes);
    $outs[] = $pipes[1];
}
foreach ($outs as $i => $out) {
    echo trim(stream_get_contents($out)), "\n";
    proc_close($procs[$i]);
}
?>
--EXPECT--
120
120
120
120
120
120
