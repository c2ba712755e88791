/* Registers of a HAL under test on the host: a table the test reads and fills. */
#ifndef STUB_FAKE_REGS_H
#define STUB_FAKE_REGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
volatile uint32_t *fake_reg(uint32_t addr);
#ifdef __cplusplus
}
#endif

#define REG(addr) (*fake_reg((uint32_t)(addr)))

#endif
