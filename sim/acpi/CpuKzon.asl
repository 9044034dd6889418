/*
 * CPU thermal SSDT of the simulated platform: the processor participant of the thermal
 * framework, its passive-cooling limits and its temperature.
 */
DefinitionBlock ("", "SSDT", 2, "KZONPL", "CpuKzon", 0x00001000)
{
    Scope (\_SB)
    {
        Device (TCPU)
        {
            Name (_HID, "KZON0002")
            Name (_UID, "TCPU")
            Name (TJMX, 0x69)
            // Power-limit ranges: revision, then minimum, maximum, step (mW), time window (ms).
            Name (PPCC, Package (0x02)
            {
                0x02,
                Package (0x06) { Zero, 0x0BB8, 0x1770, 0xFA, 0x03E8, 0x03E8 }
            })
            Method (_TMP, 0, NotSerialized)
            {
                // 45 C in tenths of a kelvin.
                Return (0x0BD6)
            }
            Method (_PSV, 0, NotSerialized)
            {
                Return (0x0E30)
            }
            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)
            }
        }
    }
}
