--TEST--
Brisalo_SeedEnv: seeds, parameter texts and failures
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
$out = 'untouched';
var_dump(Brisalo_SeedEnv(2, 'SN0001', SEED_HEX, $out), strlen($out));
var_dump(Brisalo_SeedEnv(1, 'SN0001', SEED_HEX, $out), strlen($out));
// Fields 0 0 1 30 and a hex seed: a time-based record carried in the token.
var_dump(Brisalo_SeedEnv(2, 'SN0001', '0 0 1 30 ' . SEED_HEX, $out), strlen($out));
// Runs of spaces, leading spaces, and a sixth field that is ignored.
var_dump(Brisalo_SeedEnv(2, 'SN0001', '  1   2 1  5 ' . SEED_HEX . ' ignored', $out), strlen($out));
// Four fields: no seed, refused by the engine; the output is left alone.
$out = 'untouched';
var_dump(Brisalo_SeedEnv(2, 'SN0001', '0 0 1 30', $out), $out);
var_dump(Brisalo_SeedEnv(2, 'SN1', SEED_HEX, $out), $out);
var_dump(Brisalo_SeedEnv(7, 'SN0001', SEED_HEX, $out), $out);
// A seed field longer than the record holds is refused, not cut.
var_dump(Brisalo_SeedEnv(2, 'SN0001', '0 0 1 30 ' . str_repeat('31', 42), $out), $out);
// Versions beyond the C int range are not wrapped into a valid one.
var_dump(Brisalo_SeedEnv(4294967298, 'SN0001', SEED_HEX, $out), $out);
?>
--EXPECT--
int(0)
int(256)
int(0)
int(236)
int(0)
int(384)
int(0)
int(384)
int(15728641)
string(9) "untouched"
int(15728642)
string(9) "untouched"
int(15728649)
string(9) "untouched"
int(15728641)
string(9) "untouched"
int(15728649)
string(9) "untouched"
