/*
 * Low-power-mode SSDT of the simulated platform: the device through which the operating
 * system asks the platform for its low-power thermal mode.
 */
DefinitionBlock ("", "SSDT", 2, "KZONPL", "LowPwrM", 0x00001000)
{
    Scope (\_SB)
    {
        Device (TLPM)
        {
            Name (_HID, "KZON0004")
            Name (_UID, "TLPM")
            Name (LPMS, Zero)
            Method (LPMC, 1, Serialized)
            {
                If ((Arg0 > 0x02))
                {
                    Return (0x02)
                }
                LPMS = Arg0
                Return (Zero)
            }
            Method (_STA, 0, NotSerialized)
            {
                Return (0x0F)
            }
        }
    }
}
